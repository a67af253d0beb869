# Prints the build number that cmake/BuildNumber.cmake derives for the source tree
# PROJECT_SOURCE_DIR at version PROJECT_VERSION (both given with -D), and on a second line the
# version text with its commit:
#   cmake -DPROJECT_SOURCE_DIR=DIR -DPROJECT_VERSION=1.0.0 -P build-number.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/BuildNumber.cmake)
message(NOTICE "${ORV_VERSION_BUILD}\n${ORV_PRODUCT_VERSION}")
