# `cmake --install` puts the launcher and its desktop entry, which declares
# the play-link scheme, under the prefix. Run with -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(entry "${PREFIX}/share/applications/quillbay-launcher.desktop")
foreach(path "${PREFIX}/bin/quillbay-launcher" "${entry}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(STRINGS "${entry}" lines)
foreach(expected "[Desktop Entry]" "Type=Application" "Exec=quillbay-launcher %u"
                 "MimeType=x-scheme-handler/vardlen;")
  list(FIND lines "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${entry} lacks the line: ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
