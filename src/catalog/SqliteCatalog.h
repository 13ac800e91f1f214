#pragma once
// The embedded catalog: one SQLite file (~/.quorvel/catalog.db by default) in WAL mode, so readers go on
// while one process writes. Full text through FTS5 over the folded words of each row (SearchText.h),
// ranked by bm25 with the file name weighted highest.
//
// The schema's version is the database's user_version; opening a catalog of an older version runs the
// migrations up to this one in one transaction, and a catalog of a newer program is refused. A file
// that is not a readable database is kept beside it as catalog.db.corrupt-YYYYMMDD-HHMMSS (with its
// -wal and -shm files) and a new catalog is started; `note` tells the user.

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "catalog/Catalog.h"

namespace quorvel::catalog {

inline constexpr int sqliteSchemaVersion = 2;
inline constexpr std::chrono::milliseconds defaultBusyTimeout{10'000};

// ~/.quorvel/catalog.db
std::string defaultSqlitePath();

// The catalog at path (created with its folder when missing), or the message why it cannot be opened.
// busyTimeout: how long a statement waits for another process's write before it fails.
std::variant<std::unique_ptr<Catalog>, std::string>
openSqliteCatalog(const std::string& path, std::string* note = nullptr,
                  std::chrono::milliseconds busyTimeout = defaultBusyTimeout);

// The catalog at path only when the file is there: a null catalog when it is not, nothing is made. A
// damaged file is not set aside (the message says it is damaged): that is left to `index`, which
// rebuilds the catalog from the library.
std::variant<std::unique_ptr<Catalog>, std::string>
openExistingSqliteCatalog(const std::string& path, std::chrono::milliseconds busyTimeout = defaultBusyTimeout);

} // namespace quorvel::catalog
