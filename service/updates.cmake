# JVM tests of the updater's native methods (jni.com.brevak.engine.BvlUpdater)
# against a scripted update server on 127.0.0.1.
if(TARGET bvengine)
  bv_add_java_test(NAME jvm_bvlupdater CLASS jni.com.brevak.engine.update.BvlUpdaterTest LIBS bvengine
                   ARGS ${PROJECT_SOURCE_DIR}/tools/update-server)
endif()
