# How CTest places the tests side by side. Read twice: when the project is configured (the
# tests CMake registers itself) and when CTest lists the cases of each test program (GoogleTest
# cases are only known then).
#
# scripts/test hands CTest two kinds of slot: "cpu", one per core, and "wait", a few more. A
# test takes a cpu slot unless it is named below as one that waits: most of its time goes to
# the simulated radio (half a second and more a command) or to a peer's timer, and it uses
# little of a core meanwhile, so several run beside the ones that compute. A test nobody has
# measured counts as one that computes. A test is only named here once a run of it under
# `/usr/bin/time` showed a small share of a core over its whole time.
#
# The costs are seconds of a whole run of the sanitizer build: CTest starts the longest first,
# so that a two-minute test does not begin last on a clean clone (which has no times of an
# earlier run). A test missing here simply starts after them.

set(varmora_waiting_tests
)

# name;seconds pairs
set(varmora_test_costs
)

# Gives every test in the list named by LIST_VAR its slot and, when known, its cost.
function(varmora_schedule_tests list_var)
  set(cost_names "")
  set(cost_values "")
  set(pairs ${varmora_test_costs})
  list(LENGTH pairs length)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(index RANGE 0 ${last} 2)
      math(EXPR value_index "${index} + 1")
      list(GET pairs ${index} name)
      list(GET pairs ${value_index} value)
      list(APPEND cost_names "${name}")
      list(APPEND cost_values "${value}")
    endforeach()
  endif()
  foreach(test IN LISTS ${list_var})
    if(test IN_LIST varmora_waiting_tests)
      set(slot "wait:1")
    else()
      set(slot "cpu:1")
    endif()
    list(FIND cost_names "${test}" found)
    if(found GREATER -1)
      list(GET cost_values ${found} cost)
      set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS "${slot}" COST ${cost})
    else()
      set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS "${slot}")
    endif()
  endforeach()
endfunction()
