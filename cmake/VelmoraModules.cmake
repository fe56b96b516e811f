# A format module: a shared object named <name>.tfm in the formats folder,
# exporting only ENTRYPOINT1.
function(vq_add_format_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".tfm"
    LIBRARY_OUTPUT_DIRECTORY ${VQ_FORMATS_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE zevlib)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/plugins/formats)
endfunction()

# An effect module: a shared object named <name>.tfx in the plug-in folder,
# exporting only ENTRYPOINT1.
function(vq_add_effect_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".tfx"
    LIBRARY_OUTPUT_DIRECTORY ${VQ_PLUGINS_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
