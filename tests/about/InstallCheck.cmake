# Installs the built program into a scratch prefix and builds its Debian
# package, then checks that both hold the program, the desktop entry, the
# metadata, the manual page, the icons and the licence files; that the package
# declares the libraries it needs and that lintian finds nothing to warn of.
#   cmake -DBUILD_DIR=... -DWORK=... -DSIZES="16;22;..." -DAPP_ID=... -DVERSION=...
#         -DSOURCE_DIR=... -DLINTIAN=... -P InstallCheck.cmake
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
if(NOT SIZES)
  message(FATAL_ERROR "no icon sizes given")
endif()
if(NOT DEFINED LINTIAN OR LINTIAN MATCHES "NOTFOUND$")
  message(FATAL_ERROR "lintian is missing: bash tools/deps.sh build installs it")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(files bin/kestivar share/applications/${APP_ID}.desktop
    share/metainfo/${APP_ID}.metainfo.xml share/man/man1/kestivar.1.gz
    share/icons/hicolor/scalable/apps/kestivar.svg
    share/doc/kestivar/copyright share/doc/kestivar/changelog.gz
    lib/systemd/user/kestivar.service share/pipewire/jack.conf.d/kestivar.conf)
foreach(size ${SIZES})
  list(APPEND files share/icons/hicolor/${size}x${size}/apps/kestivar.png)
endforeach()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK}/prefix")
set(prefix "${WORK}/prefix")
foreach(f ${files})
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "cmake --install did not put ${f} in place")
  endif()
endforeach()

# AppStream's checker on the installed tree: the metadata together with the
# desktop entry it launches and the icon that entry names.
if(APPSTREAMCLI)
  run(${APPSTREAMCLI} validate-tree --no-net "${prefix}")
endif()

# The desktop entry's icon is the one installed, and the metadata launches
# the entry by its installed name.
file(READ "${prefix}/share/applications/${APP_ID}.desktop" entry)
if(NOT entry MATCHES "\nIcon=kestivar\n")
  message(FATAL_ERROR "the desktop entry does not name the icon kestivar:\n${entry}")
endif()
file(READ "${prefix}/share/metainfo/${APP_ID}.metainfo.xml" metainfo)
foreach(needed "<id>${APP_ID}</id>"
        "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>"
        "<release version=\"${VERSION}\"" "<content_rating type=\"oars-" "<screenshot"
        "<project_license>MIT</project_license>")
  string(FIND "${metainfo}" "${needed}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the metadata lacks ${needed}")
  endif()
endforeach()

# The manual page names every option --help names.
run(gzip -dc "${prefix}/share/man/man1/kestivar.1.gz")
set(page "${out}")
run("${prefix}/bin/kestivar" --help)
string(REGEX MATCHALL "--[a-z]+" options "${out}")
list(REMOVE_DUPLICATES options)
list(LENGTH options count)
if(count LESS 4)
  message(FATAL_ERROR "--help names too few options: ${options}\n${out}")
endif()
foreach(o ${options})
  string(REPLACE "-" "\\-" roff "${o}")
  string(FIND "${page}" "${roff}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the manual page does not describe ${o}")
  endif()
endforeach()

# The changelog's newest entry is this version; the copyright file is in the
# machine-readable format and carries the licence text of LICENSE.
run(gzip -dc "${prefix}/share/doc/kestivar/changelog.gz")
if(NOT out MATCHES "^kestivar \\(${VERSION}\\) ")
  message(FATAL_ERROR "the changelog does not begin with version ${VERSION}:\n${out}")
endif()
file(READ "${prefix}/share/doc/kestivar/copyright" copyright)
file(STRINGS "${SOURCE_DIR}/LICENSE" licence_lines)
set(licence_holder "${licence_lines}")
list(FILTER licence_holder INCLUDE REGEX "^Copyright \\(c\\) ")
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
   OR NOT copyright MATCHES "\nLicense: MIT\n")
  message(FATAL_ERROR "the copyright file is not machine-readable or does not name MIT")
endif()
string(REPLACE "Copyright (c) " "" holder "${licence_holder}")
string(FIND "${copyright}" "Copyright: ${holder}" at)
if(at LESS 0)
  message(FATAL_ERROR "the copyright file does not name ${holder}")
endif()
foreach(line ${licence_lines})
  if(line STREQUAL "" OR line STREQUAL "MIT License" OR line STREQUAL licence_holder)
    continue()
  endif()
  string(FIND "${copyright}" " ${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the copyright file lacks the licence line: ${line}")
  endif()
endforeach()

run(cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}/package")
file(GLOB debs "${WORK}/package/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${debs}")
endif()
run(dpkg-deb -c ${debs})
foreach(f ${files})
  if(NOT out MATCHES " \\./usr/${f}\n")
    message(FATAL_ERROR "the package lacks /usr/${f}:\n${out}")
  endif()
endforeach()
run(dpkg-deb -f ${debs} Package Depends)
foreach(needed "Package: kestivar" libqt6widgets6 libqt6gui6 libasound2 libjack)
  if(NOT out MATCHES "${needed}")
    message(FATAL_ERROR "the package does not declare ${needed}:\n${out}")
  endif()
endforeach()

# Debian's checker: no error and no warning (not on instrumented builds).
if(LINTIAN)
  run(${LINTIAN} --fail-on error,warning --no-tag-display-limit ${debs})
  message(STATUS "lintian:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "installed and packaged: ${files}")
