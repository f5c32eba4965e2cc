# Spawn (helper programs run and waited for) and FileRemoval (permanent
# removal that never follows links), used by the uninstaller.
bv_add_test(platform_spawn_test SOURCES Spawn_test.cc LIBS platform LABELS sanitize)
bv_add_test(platform_file_removal_test SOURCES FileRemoval_test.cc LIBS platform LABELS sanitize)
