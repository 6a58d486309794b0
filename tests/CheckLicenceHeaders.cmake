# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file, build file, script and manual page names its licence in its first lines,
# so that a file copied out of the tree still says under which terms it may be used.
#   cmake -DSOURCE_DIR=<the project's root> -P CheckLicenceHeaders.cmake
set(tag "SPDX-License-Identifier: GPL-3.0-or-later")
set(folders .ci app bench cmake ctl discovery fuzz log packaging platform protocol scripts
    session simulator tests usbhid)
set(files ${SOURCE_DIR}/CMakeLists.txt)
foreach(folder ${folders})
    file(GLOB_RECURSE found LIST_DIRECTORIES false
        ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.c
        ${SOURCE_DIR}/${folder}/CMakeLists.txt ${SOURCE_DIR}/${folder}/*.cmake
        ${SOURCE_DIR}/${folder}/*.sh ${SOURCE_DIR}/${folder}/*.py ${SOURCE_DIR}/${folder}/*.1
        ${SOURCE_DIR}/${folder}/*.rc ${SOURCE_DIR}/${folder}/*.nsi ${SOURCE_DIR}/${folder}/*.supp
        ${SOURCE_DIR}/${folder}/*.rules ${SOURCE_DIR}/${folder}/*.desktop
        ${SOURCE_DIR}/${folder}/*.service ${SOURCE_DIR}/${folder}/*.bash-completion)
    list(APPEND files ${found})
endforeach()
# The scripts without an extension.
foreach(script .ci/run scripts/bench scripts/demo scripts/fuzz scripts/package scripts/test
        scripts/windows-qt packaging/debian/postinst packaging/debian/postrm tests/qemu/guest-init)
    list(APPEND files ${SOURCE_DIR}/${script})
endforeach()

set(missing "")
set(count 0)
foreach(path ${files})
    file(RELATIVE_PATH relative ${SOURCE_DIR} ${path})
    # Seeds and recorded fixtures are data, not source.
    if(relative MATCHES "^fuzz/corpus/" OR relative MATCHES "^tests/.*/data/")
        continue()
    endif()
    file(STRINGS ${path} head LIMIT_COUNT 3)
    string(FIND "${head}" "${tag}" at)
    if(at EQUAL -1)
        list(APPEND missing ${relative})
    endif()
    math(EXPR count "${count} + 1")
endforeach()
if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "Without \"${tag}\" in its first three lines:\n  ${text}")
endif()
message(STATUS "${count} files name their licence")
