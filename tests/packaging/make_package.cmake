# cmake -DCPACK=<cpack> -DCONFIG=<CPackConfig.cmake> -DOUT=<dir> -P make_package.cmake
# Makes the Debian package into an emptied OUT, so that OUT holds this build's package only.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${OUT} COMMAND_ERROR_IS_FATAL ANY)
file(GLOB _debs ${OUT}/*.deb)
list(LENGTH _debs _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${OUT}, found: ${_debs}")
endif()
