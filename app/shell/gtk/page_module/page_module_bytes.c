/* The web-process module's bytes as built (page_module.c), carried inside
 * kelvo; page_module.h declares them. */
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global kelvo_page_module_start\n"
        "kelvo_page_module_start:\n"
        ".incbin \"" KELVO_PAGE_MODULE "\"\n"
        ".global kelvo_page_module_end\n"
        "kelvo_page_module_end:\n"
        ".previous\n");
