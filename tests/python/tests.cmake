# The Python package's suite (python/), with pytest from the system's Python 3 (Debian's
# python3-pytest, which the set-up installs). Without one, the suite is left out.
find_program(CAPSTAN_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT CAPSTAN_PYTHON)
  find_program(CAPSTAN_PYTHON NAMES python3)
endif()
set(python_has_pytest 1)
if(CAPSTAN_PYTHON)
  execute_process(COMMAND ${CAPSTAN_PYTHON} -c "import pytest" RESULT_VARIABLE python_has_pytest
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(python_has_pytest EQUAL 0)
  add_test(NAME python_tests
           COMMAND ${CAPSTAN_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR})
  set(python_env "CAPSTAN_TEST_BUILD_DIR=${CMAKE_BINARY_DIR};CAPSTAN_TEST_FIXTURE_DIR=${FIXTURE_DIR};CAPSTAN_LIBRARY=${CMAKE_BINARY_DIR}/lib/libcapstan.so;PYTHONDONTWRITEBYTECODE=1")
  set_tests_properties(python_tests PROPERTIES TIMEOUT 900 ENVIRONMENT "${python_env}")
  # The same suite on .NET, when its half is built; the tests read CAPSTAN_RUNTIME for
  # what differs (conftest.py).
  if(CAPSTAN_DOTNET_FOUND AND TARGET halyard_net)
    add_test(NAME python_tests_dotnet
             COMMAND ${CAPSTAN_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(python_tests_dotnet PROPERTIES TIMEOUT 900 LABELS dotnet
      ENVIRONMENT "${python_env};CAPSTAN_RUNTIME=dotnet")
  endif()
else()
  message(STATUS "No python3 with pytest: the Python package's suite is left out")
endif()
