#pragma once
// Keeps the catalog's row of a file current when this program changes the file itself: a filing or
// an undo moves it (and rewrites its tags on the way), a rating or `tag` rewrites its tags in place, a
// trim rewrites its audio in place.
//
// Threads and connections: a CatalogSync is made on the thread that changes the file, just before the
// change, and applied after it on that thread or another one, never on the GUI thread (opening a
// catalog may wait for a lock or a server). Each apply opens its own connection and closes it again.
//
// What a change does to the catalog:
// - The row follows the file to its new path; its format facts, texts and tags are read again from
//   the file's headers (nothing is decoded) and its identity (size, mtime, device, inode) is the file's
//   now, so the next `index` leaves it alone.
// - The loudness, descriptors, verdict and audio hash stay only when the audio did not change and the
//   row described this very file before the change (its identity then matched the row's). Otherwise
//   they are cleared and the row drops to the metadata level: search shows no stale loudness, dupes no
//   stale hash, and the next `index` reads the file's audio again.
// - A path whose file is gone loses its row. A file gets a new row only from a filing (it lands in
//   the library); other changes update the rows there are and add none.
// - Only a catalog that exists is touched: no catalog file is made by a filing.
// The catalog's trouble never undoes or fails the change: the caller tells the user in one line, and
// the next `index` mends the row, as it mends any row whose file changed.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "catalog/Catalog.h"

namespace quorvel::catalog {

// How long a change waits for another process's catalog write or for a server; kept short, since the
// user waits for the change and the next `index` does the same work.
inline constexpr std::chrono::milliseconds syncBusyTimeout{1'000};
inline constexpr std::chrono::seconds syncConnectTimeout{2};

// The identity of the regular file at path (links not followed), if there is one.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// The path a catalog knows a file by: absolute and lexically normal, the file behind a link.
std::string catalogPath(const std::string& path);

// The catalog the setting catalog_url names (a file, a postgresql:// address, or ~/.quorvel/catalog.db),
// opened with these waits (a change's short write by default). A null catalog when it is a file that
// does not exist (nothing is made); the message why it cannot be opened otherwise. A damaged file is
// left where it is, for `index` to set aside.
std::variant<std::unique_ptr<Catalog>, std::string>
openUserCatalogIfPresent(std::chrono::milliseconds busyTimeout = syncBusyTimeout,
                         std::chrono::seconds connectTimeout = syncConnectTimeout);

class CatalogSync {
public:
    // Notes the file at path as it is before the change.
    explicit CatalogSync(const std::string& path);

    // After the change, say which it was.
    void movedTo(const std::string& to);  // undo: moved, tags put back
    void filedTo(const std::string& to);  // moved into the library, tags written; gets a row
    void retagged();                      // tags rewritten in place
    void audioRewritten();                // the audio rewritten in place (a trim)

    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }

    // Brings the catalog up to date in one transaction; false (error says why) leaves it as it was.
    bool apply(Catalog& catalog, std::string* error) const;

    // The same for the user's catalog, when one exists. Empty when done or there is no catalog, else
    // what went wrong, as a line the caller shows after its own prefix.
    std::string applyToUserCatalog() const;

private:
    std::string from_, to_;
    std::optional<FileIdentity> before_;
    bool audioChanged_ = false;
    bool addsRow_ = false;
};

} // namespace quorvel::catalog
