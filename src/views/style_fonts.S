/* The program's four fonts and the symbol fallback, embedded at build time; the paths come from src/CMakeLists.txt. */
    .section .rodata.veltra_fonts, "a", @progbits

    .balign 16
    .global veltra_font_regular
veltra_font_regular:
    .incbin VELTRA_EMBED_FONT_REGULAR
veltra_font_regular_end:

    .balign 16
    .global veltra_font_mono
veltra_font_mono:
    .incbin VELTRA_EMBED_FONT_MONO
veltra_font_mono_end:

    .balign 16
    .global veltra_font_phosphor
veltra_font_phosphor:
    .incbin VELTRA_EMBED_FONT_PHOSPHOR
veltra_font_phosphor_end:

    .balign 16
    .global veltra_font_phosphor_fill
veltra_font_phosphor_fill:
    .incbin VELTRA_EMBED_FONT_PHOSPHOR_FILL
veltra_font_phosphor_fill_end:

    .balign 16
    .global veltra_font_symbols
veltra_font_symbols:
    .incbin VELTRA_EMBED_FONT_SYMBOLS
veltra_font_symbols_end:

    .balign 8
    .global veltra_font_regular_size
veltra_font_regular_size:
    .quad veltra_font_regular_end - veltra_font_regular
    .global veltra_font_mono_size
veltra_font_mono_size:
    .quad veltra_font_mono_end - veltra_font_mono
    .global veltra_font_phosphor_size
veltra_font_phosphor_size:
    .quad veltra_font_phosphor_end - veltra_font_phosphor
    .global veltra_font_phosphor_fill_size
veltra_font_phosphor_fill_size:
    .quad veltra_font_phosphor_fill_end - veltra_font_phosphor_fill
    .global veltra_font_symbols_size
veltra_font_symbols_size:
    .quad veltra_font_symbols_end - veltra_font_symbols

    .section .note.GNU-stack, "", @progbits
