// The program's information dictionary travels inside the executable, as a
// macOS tool's does: the XML property list is the whole content of the ELF
// section "__info_plist". The section is allocated and read-only, and
// nothing refers to it, so no code of the program reads it.

#ifndef BV_INFO_PLIST_FILE
#error "BV_INFO_PLIST_FILE must name the Info.plist to embed"
#endif

asm(".pushsection __info_plist,\"a\",@progbits\n"
    ".incbin \"" BV_INFO_PLIST_FILE "\"\n"
    ".popsection\n");
