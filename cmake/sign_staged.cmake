# Run by CPack on the staged package, before it is zipped: signs every .dll
# and .exe with osslsigncode (Authenticode, SHA-256) when the environment
# names a certificate:
#   ZV_SIGN_CERT       PEM file: the signing certificate and its chain
#   ZV_SIGN_KEY        PEM file: its private key
#   ZV_SIGN_PASS       the key's password (optional)
#   ZV_SIGN_TIMESTAMP  a time-stamp server URL (optional)
# Without ZV_SIGN_CERT the package is left unsigned.
if(NOT DEFINED ENV{ZV_SIGN_CERT} OR "$ENV{ZV_SIGN_CERT}" STREQUAL "")
    message(STATUS "ZV_SIGN_CERT is not set: the package is not signed")
    return()
endif()
if(NOT DEFINED ENV{ZV_SIGN_KEY})
    message(FATAL_ERROR "ZV_SIGN_CERT is set without ZV_SIGN_KEY")
endif()
find_program(ZV_OSSLSIGNCODE osslsigncode REQUIRED)
file(GLOB_RECURSE zv_signed LIST_DIRECTORIES false
    ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe)
set(zv_options -certs $ENV{ZV_SIGN_CERT} -key $ENV{ZV_SIGN_KEY} -h sha256 -n "ZVDLL update client")
if(DEFINED ENV{ZV_SIGN_PASS})
    list(APPEND zv_options -pass $ENV{ZV_SIGN_PASS})
endif()
if(DEFINED ENV{ZV_SIGN_TIMESTAMP})
    list(APPEND zv_options -ts $ENV{ZV_SIGN_TIMESTAMP})
endif()
foreach(zv_file ${zv_signed})
    execute_process(COMMAND ${ZV_OSSLSIGNCODE} sign ${zv_options} -in ${zv_file} -out ${zv_file}.signed
                    RESULT_VARIABLE zv_status OUTPUT_VARIABLE zv_output ERROR_VARIABLE zv_output)
    if(NOT zv_status EQUAL 0)
        message(FATAL_ERROR "signing ${zv_file} failed: ${zv_output}")
    endif()
    file(RENAME ${zv_file}.signed ${zv_file})
    message(STATUS "signed ${zv_file}")
endforeach()
