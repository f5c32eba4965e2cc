# Machine-wide preference domains. The test works on the real
# "/Library/Preferences", so it runs in a throw-away sandbox.
bv_add_test(platform_preferences_test SOURCES Preferences_test.cc LIBS platform
            LABELS sanitize SANDBOX)
