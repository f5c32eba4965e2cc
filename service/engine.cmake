# JVM tests of the engine's list methods (jni.com.brevak.engine.BvlFile).
if(TARGET bvengine)
  bv_add_java_test(NAME jvm_bvlfile CLASS jni.com.brevak.engine.BvlFileTest LIBS bvengine)
endif()
