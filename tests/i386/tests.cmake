# The i386 run's own pieces that can be checked on any machine.
add_test(NAME i386_apt_sources
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/apt_sources_test.sh
          ${PROJECT_SOURCE_DIR}/scripts/i386/apt-sources.sh)
