# Unity builds of the test programs and, in the sanitizer build, of the libraries. Most of a
# source's compile time goes on the headers it shares with the other sources of its program or
# library (GoogleTest's, the application's, GTK's) and on the inline functions and templates
# each unit compiles again, so the sources are compiled a batch at a time: on a 2-core machine
# with an empty cache this is the largest part of the sanitizer build.
#
# Sources of one batch share one translation unit, so two helpers of the same name in
# anonymous namespaces (or a `using` directive that makes a name ambiguous) no longer compile.
# Two helpers of one name but different parameters do compile, and a call may then pick the
# other source's: a library source with such a helper is skipped as well (the sanitizer build
# batches the libraries' sources too, and its tests must test the code users run).
# When a build fails in a batch (.../CMakeFiles/<program>.dir/Unity/unity_<program>_<n>_cxx.cxx),
# the error names the source that clashes and the note the earlier one it clashes with: name
# the first in VARMORA_UNITY_SKIP below, by its path from the project's top folder, and it is
# compiled on its own. VARMORA_UNITY_OFF_PROGRAMS (or -DVARMORA_UNITY_OFF=<program>;...) has a
# whole program compiled one source at a time, and -DVARMORA_UNITY=OFF every program.

option(VARMORA_UNITY "Compile the test programs' sources, and the sanitizer build's libraries', in batches (unity builds)" ON)
set(VARMORA_UNITY_BATCH 8 CACHE STRING "Sources in one unity batch of a test program or library")
set(VARMORA_UNITY_OFF "" CACHE STRING "Test programs compiled one source at a time")

# Test programs whose sources are all compiled one at a time (besides VARMORA_UNITY_OFF).
set(VARMORA_UNITY_OFF_PROGRAMS
)

# Sources that clash with another source of their program or library when compiled in one
# batch.
set(VARMORA_UNITY_SKIP
  components/mqtt/sockets/mqtt/parser.cpp
  components/mqtt/sockets/mqtt/server/connection.cpp
  components/mqtt/sockets/mqtt/server/session.cpp
  components/py/lifecycle.cpp
  components/sockets/connection_state_machine/elv_max_cube_client/queries.cpp
  components/sockets/connection_state_machine/elv_max_cube_client/replies_configuration.cpp
  components/sockets/connection_state_machine/elv_max_cube_client/stream_io.cpp
  components/sockets/connection_state_machine/elv_max_cube_client/thermostat_commands.cpp
  components/sockets/connection_state_machine/elv_max_cube_client/thermostat_configuration.cpp
  components/sockets/connection_state_machine/http_server/replies.cpp
  components/sockets/connection_state_machine/http_server/websocket.cpp
  components/sockets/server/io_tracing.cpp
  varmora/platform/throw_hook.cpp
  tests/elv_max_cube_client/commands_test.cpp
  tests/elv_max_cube_client/replies_test.cpp
  tests/gtk_extensions/rows_in_sight_test.cpp
  tests/object/unbounded_array_test.cpp
  tests/sockets/server_test.cpp
  tests/textora/utf8_mapping_test.cpp
  tests/vmr_backup/gui_save_test.cpp
  tests/vmr_backup/unit_restore_engine_test.cpp
  tests/vmr_control_page/gui_python_worker_test.cpp
  tests/vmr_io/gui_clock_answer_test.cpp
  tests/vmr_io/gui_flood_test.cpp
  tests/vmr_io/gui_shown_set_point_test.cpp
  tests/vmr_io/gui_worker_test.cpp
  tests/vmr_mqtt_server/gui_merge_test.cpp
  tests/vmr_mqtt_server/house_radio_test.cpp
  tests/vmr_rooms_list/gui_live_test.cpp
  tests/vmr_rooms_list/gui_view_test.cpp
  tests/vmr_rooms_list/gui_worker_test.cpp
  tests/vmr_schedule/gui_page_test.cpp
  tests/vmr_schedule/store_chain_test.cpp
  tests/vmr_schedule/unit_model_test.cpp
  tests/vmr_script_services/julia_callbacks_test.cpp
  tests/vmr_script_services/julia_conversions_test.cpp
  tests/vmr_secrets/mail_page_keyring_test.cpp
  tests/vmr_topology/gui_run_test.cpp
  tests/widgets/clip_region_test.cpp
  tests/widgets/clock_hand_test.cpp
  tests/widgets/drawable_values_test.cpp
  tests/widgets/ellipses_test.cpp
  tests/widgets/elliptic_annotation_test.cpp
  tests/widgets/elliptic_scale_test.cpp
  tests/widgets/flat_needle_test.cpp
  tests/widgets/flat_scale_test.cpp
  tests/widgets/graph_paper_annotation_test.cpp
  tests/widgets/label_test.cpp
  tests/widgets/layer_stream_factory_test.cpp
  tests/widgets/needle_test.cpp
  tests/widgets/rectangular_background_test.cpp
  tests/widgets/sector_bar_test.cpp
  tests/widgets/sweeper_panel_test.cpp
  tests/widgets/tiny_spans_test.cpp
  tests/widgets/transformations_test.cpp
  tests/widgets/valued_layers_test.cpp
)

# varmora_unity(TARGET SOURCES...): compiles TARGET's sources in batches, less the skipped ones.
# A source's batch is chosen by rendezvous hashing of its path: of the target's batches, the
# one whose hash with the path is highest. A source added to a program, or one left out, then
# moves no other source from its batch (only when the number of batches grows does about one
# source in that number move to the new one), so the batches that built before still do, and
# a clash can only come with the new source itself.
function(varmora_unity target)
  if(NOT VARMORA_UNITY OR target IN_LIST VARMORA_UNITY_OFF OR target IN_LIST VARMORA_UNITY_OFF_PROGRAMS)
    return()
  endif()
  set(batched "")
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               NORMALIZE OUTPUT_VARIABLE absolute)
    cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${PROJECT_SOURCE_DIR}"
               OUTPUT_VARIABLE relative)
    if(NOT relative IN_LIST VARMORA_UNITY_SKIP AND NOT relative IN_LIST batched)
      list(APPEND batched "${relative}")
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  math(EXPR batches "(${count} + ${VARMORA_UNITY_BATCH} - 1) / ${VARMORA_UNITY_BATCH}")
  math(EXPR last "${batches} - 1")
  foreach(relative IN LISTS batched)
    set(best "")
    set(chosen 0)
    foreach(batch RANGE ${last})
      string(MD5 weight "${relative}:${batch}")
      if(best STREQUAL "" OR weight STRGREATER best)
        set(best "${weight}")
        set(chosen ${batch})
      endif()
    endforeach()
    set_source_files_properties("${PROJECT_SOURCE_DIR}/${relative}" PROPERTIES
      UNITY_GROUP "${target}_${chosen}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
