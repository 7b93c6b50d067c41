// The store's texts for the operator, in English and Japanese.
#pragma once

#include <string>
#include <vector>

namespace cli::store {

std::string CannotOpenStore(const std::string& path, const std::string& reason);
std::string StoreNotSqlite(const std::string& path);
std::string StoreLocked(const std::string& path);
std::string StoreSchemaNewer(const std::string& path, int found, int known);
std::string StoreMissing(const std::string& path);
enum class StoreFileKind { kFifo, kDevice, kFolder };
std::string StoreNotAFile(const std::string& path, StoreFileKind kind);
// `reason`: why the file may not be written (Permission denied), or empty.
std::string StoreReadOnly(const std::string& path, const std::string& reason);
std::string StoreIsTheLog(const std::string& path);
// PRAGMA quick_check found `findings`: a warning at the start, an error when a query fails on it.
std::string StoreDamaged(const std::string& path, const std::string& findings);
// A run the store could not take now: it waits in the station.
std::string RunWaitsForStore(const std::string& path, const std::string& slot,
                             const std::string& reason);
// Why a run does not wait for the store: `most` runs wait for it already.
std::string StoreHoldsTooMany(long most);
// The store takes runs again: `late` of them had waited.
std::string StoreTakesRunsAgain(const std::string& path, long late);
// A run that is not in the store at the end; `inLog`: the log has it.
std::string RunNotRecorded(const std::string& path, const std::string& slot,
                           const std::string& reason, bool inLog);
// The runs of the log the store lacked, brought in at the start.
std::string LogRunsRecorded(const std::string& log, long runs);
// Runs whose start is in the store and whose end never came.
std::string RunsWithoutEnd(long runs);
// Moved away or removed while the station ran: new runs go to a new store at the path.
std::string StoreMoved(const std::string& path);
// The uploader ended (`how`: "signal 9"); it is started again.
std::string UploaderEnded(const std::string& how);
// A run the line refused for its content, set aside in the store.
std::string RunSetAside(const std::string& path, const std::string& runId,
                        const std::string& reason);
std::string BadTime(const std::string& option, const std::string& text);
std::string BadResult(const std::string& text);
std::string BadFormat(const std::string& text);
std::string HistoryAlone();
std::string LineStoreElsewhere();
// The options of --history (`options`, in the help's order) given without it.
std::string StoreOptionsElsewhere(const std::vector<std::string>& options);

std::string BadConninfo(const std::string& reason);
std::string PasswordInConninfo();
std::string LineSchemaNewer(int found, int known);
// The line's store cannot be reached or written: the runs wait in the outbox.
std::string LineStoreTrouble(const std::string& reason);
std::string LineStoreBack();

}  // namespace cli::store
