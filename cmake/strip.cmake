# What dist/ gets carries no symbol table and no debugging sections (the
# MinGW runtime linked into the Windows programs brings DWARF of its own).
# Release and MinSizeRel builds are stripped at link time; Debug and
# RelWithDebInfo (the sanitize preset, whose reports name functions and
# lines) keep both. At link time, not by objcopy afterwards: objcopy stamps
# a PE image it rewrites with the time of day.

set(BLOCKS_STRIP_LINK_OPTION $<$<CONFIG:Release,MinSizeRel>:-s>)

# lean_program(TARGET): TARGET is a program users get: stripped, and
# without the sections nothing refers to. (LLD drops about a sixth of
# blockhost.exe that way; GNU ld keeps nearly everything for PE, since
# .eh_frame refers to every function.)
function(lean_program target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections ${BLOCKS_STRIP_LINK_OPTION})
endfunction()
