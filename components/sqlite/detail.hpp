// What the binding's sources share: reaching the object behind a value.
#pragma once

#include <sqlite3.h>

#include "sqlite.hpp"

namespace sqlite::detail {

// The object the value refers to; a constraint error when it refers to none.
data_base_object& object_of(const data_base& base);
statement_object& object_of(const statement& command);
backup_object& object_of(const backup& copy);

// The SQLite connection of an open connection value; a constraint error when there is none.
::sqlite3* connection_of(const data_base& base);

// A position or parameter number: positive, else a constraint error.
void check_position(int position);

}  // namespace sqlite::detail
