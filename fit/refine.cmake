# Refining the grid's best (refine.h). Its own library until the fit library takes it in.
add_library(corefit_refine STATIC ${CMAKE_CURRENT_LIST_DIR}/refine.cpp)
target_link_libraries(corefit_refine PUBLIC corefit_search)
