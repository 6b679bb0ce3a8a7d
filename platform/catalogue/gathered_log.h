#pragma once
// Writable catalogue connections write their write-ahead log through this file layer: the
// frames of one commit reach the log in one system call instead of two calls per page, which
// was most of the cost of committing one observed change. Everything the log must hold before
// another connection may read it is written before the commit returns; syncs and reads see
// every frame written before them. Other files pass straight through.

namespace halvo::catalogue {

// The name to open a connection with (registered on first use, never the default); empty when
// SQLite has no default file layer to build on.
const char* gathered_log_vfs();

}  // namespace halvo::catalogue
