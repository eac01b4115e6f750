// The tests' way to a VelmorDB's connection, which the program itself keeps private:
// fixtures insert rows with plain SQL and assertions read tables directly.
#pragma once

#include "db/database.h"

namespace velmor::test {

struct DatabaseAccess {
    static sqlite::Connection& connection(VelmorDB& db) { return db.connection(); }
    static void beginWrite(VelmorDB& db) { db.beginWrite(); }
};

// The open connection of `db`.
inline sqlite::Connection& connectionOf(VelmorDB& db) { return DatabaseAccess::connection(db); }
// Begins a transaction on `db` unless one is open, as its own writers do.
inline void beginWrite(VelmorDB& db) { DatabaseAccess::beginWrite(db); }

}  // namespace velmor::test
