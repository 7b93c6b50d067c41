// The store's texts for the operator, in English and Japanese.
#pragma once

#include <string>

namespace cli::store {

std::string CannotOpenStore(const std::string& path, const std::string& reason);
std::string StoreNotSqlite(const std::string& path);
std::string StoreLocked(const std::string& path);
std::string StoreSchemaNewer(const std::string& path, int found, int known);
std::string StoreMissing(const std::string& path);
// A run that is in the log but not in the store.
std::string RunNotRecorded(const std::string& path, const std::string& slot,
                           const std::string& reason);
std::string BadTime(const std::string& option, const std::string& text);
std::string BadResult(const std::string& text);
std::string BadFormat(const std::string& text);
std::string HistoryAlone();
std::string LineStoreElsewhere();
std::string StoreOptionsElsewhere();

std::string BadConninfo(const std::string& reason);
std::string PasswordInConninfo();
std::string LineSchemaNewer(int found, int known);
// The line's store cannot be reached or written: the runs wait in the outbox.
std::string LineStoreTrouble(const std::string& reason);
std::string LineStoreBack();

}  // namespace cli::store
