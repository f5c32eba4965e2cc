# Icons by name from the installed icon themes (the generic application
# icon of applications that bring none).
bv_add_test(platform_icontheme_test SOURCES IconTheme_test.cc LIBS platform LABELS sanitize)
