# .NET calling the host back under load: events raised by many .NET threads while host
# threads add and remove handlers, domains freed while their timers fire, failing,
# rethrown and re-entering host functions on many threads. In process (the agents'
# counts are read directly), on both run times; make stress runs the long versions.
add_capstan_test(reliability_callbacks_tests IN_PROCESS TIMEOUT 1800
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/callbacks_reliability_test.cpp)
add_dotnet_variant(reliability_callbacks_tests)
set_property(TEST reliability_callbacks_tests APPEND PROPERTY LABELS stress)
if(TEST reliability_callbacks_tests_dotnet)
  set_property(TEST reliability_callbacks_tests_dotnet APPEND PROPERTY LABELS stress)
endif()
