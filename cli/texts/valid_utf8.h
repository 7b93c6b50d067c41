// Text as every record keeps it: valid UTF-8. Devices, folder entries and old stores may give
// bytes that are not; PostgreSQL refuses them, a CSV reader stumbles on them, and the log's JSON
// writer replaces them. Everything recorded goes through here, so the log, the store, the line
// and the history hold the same text.
#pragma once

#include <string>

namespace cli {

// `text` as valid UTF-8: a character cut off at the end (a full buffer cut it) is dropped, so the
// text ends at a character boundary; every other byte that is no UTF-8 becomes U+FFFD, as the
// log's JSON writer replaces it.
std::string ValidUtf8(const std::string& text);

}  // namespace cli
