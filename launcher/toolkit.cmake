# The launcher toolkit's build step: the seven fonts built into the launcher.
# Included by launcher/CMakeLists.txt after the launcher_core target exists.
# The fonts come from third_party_fetched/fonts (tools/install_deps.sh fetches
# them); the generated source pulls each file in with the assembler's
# .incbin, so nothing is converted at build time. Without them the build
# stops here: a launcher drawn in another font is not one to ship or test.
get_filename_component(fsv_font_dir ${CMAKE_CURRENT_LIST_DIR}/../third_party_fetched/fonts ABSOLUTE)
set(fsv_font_files
  SourceSans3_400Regular.ttf SourceSans3_500Medium.ttf SourceSans3_600SemiBold.ttf SourceSans3_700Bold.ttf
  Oswald_500Medium.ttf Oswald_600SemiBold.ttf Oswald_700Bold.ttf)
set(fsv_fonts_found TRUE)
set(fsv_font_paths "")
foreach(f ${fsv_font_files})
  if(NOT EXISTS ${fsv_font_dir}/${f})
    set(fsv_fonts_found FALSE)
  endif()
  list(APPEND fsv_font_paths ${fsv_font_dir}/${f})
endforeach()

if(fsv_fonts_found)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_fonts.cc)
  set(text "// Generated: the launcher's fonts, pulled in by the assembler.\n")
  string(APPEND text "#include <cstddef>\n#include \"launcher/ui/imgui_compat.h\"\n")
  set(i 0)
  foreach(p ${fsv_font_paths})
    string(APPEND text "__asm__(\".section .rodata\\n.balign 16\\n.global fsv_font_${i}_begin\\nfsv_font_${i}_begin:\\n.incbin \\\"${p}\\\"\\n.global fsv_font_${i}_end\\nfsv_font_${i}_end:\\n.previous\\n\");\n")
    string(APPEND text "extern \"C\" const unsigned char fsv_font_${i}_begin[];\nextern \"C\" const unsigned char fsv_font_${i}_end[];\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND text "extern \"C\" const launcher::ui::compat::FontBlob* FsvEmbeddedFonts(size_t* count) {\n")
  string(APPEND text "  static const launcher::ui::compat::FontBlob kFonts[] = {\n")
  foreach(k RANGE 6)
    string(APPEND text "      {fsv_font_${k}_begin, static_cast<size_t>(fsv_font_${k}_end - fsv_font_${k}_begin), \"\"},\n")
  endforeach()
  string(APPEND text "  };\n  *count = 7;\n  return kFonts;\n}\n")
  file(GENERATE OUTPUT ${out} CONTENT "${text}")
  target_sources(launcher_core PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${fsv_font_paths}")
  message(STATUS "launcher: fonts built in from ${fsv_font_dir}")
else()
  message(FATAL_ERROR "launcher: the fonts are not in ${fsv_font_dir}; tools/install_deps.sh fetches them")
endif()
