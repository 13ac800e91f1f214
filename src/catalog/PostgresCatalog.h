#pragma once
// A team's shared catalog on a PostgreSQL server (the setting catalog_url = postgresql://…). The same
// rows and behaviour as the SQLite catalog: the words of each row are folded here (SearchText.h) and
// indexed as a tsvector with the 'english' configuration (stemmed, as SQLite's porter tokenizer does),
// the file name weighted highest, ranked by ts_rank.
//
// Every value travels as a parameter of PQexecParams, paths and names as bytes (bytea). The schema's
// version is kept in the table catalog_schema; opening a catalog of an older version runs the
// migrations up to this one in one transaction, under an advisory lock so that machines opening it
// at once migrate it once. A catalog of a newer program is refused.

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "catalog/Catalog.h"

namespace quorvel::catalog {

inline constexpr int postgresSchemaVersion = 1;
inline constexpr std::chrono::seconds defaultConnectTimeout{10};

// The catalog at url (postgresql://user[:password]@host[:port]/database[?…]), or the message why it
// cannot be opened (the address in it masked). The address's own connect_timeout wins over the one
// given here.
std::variant<std::unique_ptr<Catalog>, std::string>
openPostgresCatalog(const std::string& url, std::chrono::seconds connectTimeout = defaultConnectTimeout);

} // namespace quorvel::catalog
