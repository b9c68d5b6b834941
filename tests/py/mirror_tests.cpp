// The binding's mirrors of the interpreter's structures against Debian's Python.h: same sizes
// and field offsets at this word size. Python.h is only compiled here, nothing is linked.
#include <Python.h>
#include <datetime.h>
#include <structmember.h>

#include <cstddef>

#include "python_test_support.hpp"

// Compares the binding's own structures with those of Python.h, mostly while compiling: a size,
// offset or slot number that differs stops the build. The two macros produce the static
// assertions, and one test at the end asks a running interpreter for the same kind of sizes. The
// binding and the interpreter hand these structures to each other as raw memory, so a field that
// moved would be read as another one.
#define SAME_SIZE(mine, theirs) static_assert(sizeof(mine) == sizeof(theirs), #mine)
// The message joins both names, so a failure reads for example py::object_head.object_count.
#define SAME_OFFSET(mine, my_field, theirs, their_field) \
  static_assert(offsetof(mine, my_field) == offsetof(theirs, their_field), #mine "." #my_field)

// Only the width is compared here, not the signedness.
SAME_SIZE(py::ssize_t, Py_ssize_t);
SAME_SIZE(py::object_head, PyObject);
SAME_OFFSET(py::object_head, object_count, PyObject, ob_refcnt);
SAME_OFFSET(py::object_head, object_type, PyObject, ob_type);

SAME_SIZE(py::methoddef, PyMethodDef);
SAME_OFFSET(py::methoddef, name, PyMethodDef, ml_name);
SAME_OFFSET(py::methoddef, meth, PyMethodDef, ml_meth);
SAME_OFFSET(py::methoddef, flags, PyMethodDef, ml_flags);
SAME_OFFSET(py::methoddef, doc, PyMethodDef, ml_doc);

SAME_SIZE(py::memberdef, PyMemberDef);
SAME_OFFSET(py::memberdef, the_type, PyMemberDef, type);
SAME_OFFSET(py::memberdef, offset, PyMemberDef, offset);
SAME_OFFSET(py::memberdef, flags, PyMemberDef, flags);
SAME_OFFSET(py::memberdef, doc, PyMemberDef, doc);

// The name field is not listed because it comes first: its offset is 0 in both structures. The
// same goes for the first fields of the other structures below.
SAME_SIZE(py::getsetdef, PyGetSetDef);
SAME_OFFSET(py::getsetdef, get, PyGetSetDef, get);
SAME_OFFSET(py::getsetdef, set, PyGetSetDef, set);
SAME_OFFSET(py::getsetdef, doc, PyGetSetDef, doc);
SAME_OFFSET(py::getsetdef, closure, PyGetSetDef, closure);

// With two fields, the total size and the offset of the second one settle the whole layout.
SAME_SIZE(py::type_slot, PyType_Slot);
SAME_OFFSET(py::type_slot, func, PyType_Slot, pfunc);
SAME_SIZE(py::type_spec, PyType_Spec);
SAME_OFFSET(py::type_spec, basic_size, PyType_Spec, basicsize);
SAME_OFFSET(py::type_spec, item_size, PyType_Spec, itemsize);
SAME_OFFSET(py::type_spec, flags, PyType_Spec, flags);
SAME_OFFSET(py::type_spec, slots, PyType_Spec, slots);

SAME_SIZE(py::moduledef_base, PyModuleDef_Base);
SAME_OFFSET(py::moduledef_base, init, PyModuleDef_Base, m_init);
SAME_OFFSET(py::moduledef_base, index, PyModuleDef_Base, m_index);
SAME_OFFSET(py::moduledef_base, copy, PyModuleDef_Base, m_copy);
SAME_SIZE(py::moduledef_slot, PyModuleDef_Slot);
SAME_OFFSET(py::moduledef_slot, value, PyModuleDef_Slot, value);
SAME_SIZE(py::moduledef, PyModuleDef);
SAME_OFFSET(py::moduledef, name, PyModuleDef, m_name);
SAME_OFFSET(py::moduledef, doc, PyModuleDef, m_doc);
SAME_OFFSET(py::moduledef, size, PyModuleDef, m_size);
SAME_OFFSET(py::moduledef, methods, PyModuleDef, m_methods);
SAME_OFFSET(py::moduledef, slots, PyModuleDef, m_slots);
SAME_OFFSET(py::moduledef, traverse, PyModuleDef, m_traverse);
SAME_OFFSET(py::moduledef, clear, PyModuleDef, m_clear);
SAME_OFFSET(py::moduledef, free, PyModuleDef, m_free);

// Only some entries of this table are compared. An offset far down agrees only if everything
// before it takes up the same room, so an entry added or dropped earlier shows up here.
SAME_SIZE(py::datetime_capi, PyDateTime_CAPI);
SAME_OFFSET(py::datetime_capi, timezone_utc, PyDateTime_CAPI, TimeZone_UTC);
SAME_OFFSET(py::datetime_capi, datetime_fromdateandtime, PyDateTime_CAPI, DateTime_FromDateAndTime);
SAME_OFFSET(py::datetime_capi, time_fromtimeandfold, PyDateTime_CAPI, Time_FromTimeAndFold);

// Slot numbers are plain integers to the interpreter. These samples catch a shift in the
// enumeration, which would attach a function to the wrong slot without any type error.
static_assert(static_cast<int>(py::type_slot_kind::mp_subscript) == Py_mp_subscript);
static_assert(static_cast<int>(py::type_slot_kind::tp_alloc) == Py_tp_alloc);
static_assert(static_cast<int>(py::type_slot_kind::tp_free) == Py_tp_free);
static_assert(static_cast<int>(py::type_slot_kind::tp_finalize) == Py_tp_finalize);
static_assert(static_cast<int>(py::type_slot_kind::am_anext) == Py_am_anext);
// Ties the build to headers with this module API number; others are refused at once.
static_assert(PYTHON_API_VERSION == 1013);

namespace {

// The header's own capsule pointer; this binding keeps the table in its entry-point set.
[[maybe_unused]] const void* const unused_capsule = &PyDateTimeAPI;

// Adds nothing to the shared fixture, only a suite name. Its SetUp skips the test when no library
// is installed.
class PythonMirrors : public py_test::interpreter {};

// The assertions above only see the headers. This compares them with what the loaded library
// reports, which would differ if the two came from unlike builds. The casts keep the comparison
// between signed values.
TEST_F(PythonMirrors, SizesMatchTheRunningInterpreter) {
  EXPECT_EQ(py::object_headsize(), static_cast<py::ssize_t>(sizeof(PyObject)));
  EXPECT_EQ(py::get_basic_size(py::float_type()), static_cast<py::ssize_t>(sizeof(PyFloatObject)));
  EXPECT_EQ(py::get_basic_size(py::list_type()), static_cast<py::ssize_t>(sizeof(PyListObject)));
}

}  // namespace
