#pragma once
// The content tables beside the base catalogue: extracted text, chunks, word and substring
// indexes, embeddings, links, content scopes and the epoch readers watch for change.

#include <string>

#include "foundation/result.h"
#include "platform/catalogue/sqlite.h"

namespace halvo::catalogue::content {

// Idempotent; on a current database one query and no transaction. Runs its own transaction.
Status ensure_content_schema(Connection& db);

// The pieces below run only inside ensure_content_schema's transaction.
Result<bool> content_substrings_current(Connection& db);
Status install_content_triggers(Connection& db);
Status rebuild_content_substrings(Connection& db);

// The content index and trigger batch, one statement per line.
const std::string& content_trigger_batch();

}  // namespace halvo::catalogue::content
