# The emulated adapter's ROM font, made from its glyph sheet by fontc.
set(VRK_ROM_FONT_SHEET ${CMAKE_SOURCE_DIR}/platform/pc/font/rom_font.txt)
set(VRK_ROM_FONT_CPP ${CMAKE_BINARY_DIR}/generated/rom_font.cpp)
add_custom_command(
  OUTPUT ${VRK_ROM_FONT_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND fontc ${VRK_ROM_FONT_SHEET} ${VRK_ROM_FONT_CPP} pc::RomFont8x16
          platform/pc/font/rom_font.h
  DEPENDS ${VRK_ROM_FONT_SHEET} fontc
  COMMENT "Converting the ROM font sheet"
  VERBATIM)
target_sources(vrk_pc PRIVATE ${VRK_ROM_FONT_CPP})
