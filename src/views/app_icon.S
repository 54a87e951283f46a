/* The window icon (assets/icon.png), embedded at build time. */
    .section .rodata.veltra_icon, "a", @progbits

    .balign 16
    .global veltra_app_icon_png
veltra_app_icon_png:
    .incbin VELTRA_EMBED_APP_ICON
veltra_app_icon_png_end:

    .balign 8
    .global veltra_app_icon_png_size
veltra_app_icon_png_size:
    .quad veltra_app_icon_png_end - veltra_app_icon_png

    .section .note.GNU-stack, "", @progbits
