/*
 * Defines the store's default error hook and its one root handle.
 */
#include "object/persistent.hpp"

namespace persistent {

// As the only non-inline virtual, it anchors the vtable here (Itanium ABI).
void storage_object::on_error(std::string_view) const noexcept {}

deposit_handles::handle root_directory;

}  // namespace persistent
