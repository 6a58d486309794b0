# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack after the installation into its staging folder, before the package is made:
# compresses man pages and the changelog with gzip -9n (no name or time stamp inside, so the
# package's bytes do not depend on when it was made).
file(GLOB_RECURSE docs
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*"
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
foreach(doc IN LISTS docs)
    if(doc MATCHES "\\.gz$" OR IS_DIRECTORY "${doc}")
        continue()
    endif()
    execute_process(COMMAND gzip -9n "${doc}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${doc}")
    endif()
endforeach()
