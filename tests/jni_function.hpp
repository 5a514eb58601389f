// Finds a native method in a built JNI library the way a JVM does: dlopen
// the file, then look the function up by its exported name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

template <typename Function>
Function* jniFunction(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) ADD_FAILURE() << dlerror();
  void* symbol = handle == nullptr ? nullptr : dlsym(handle, name);
  if (symbol == nullptr) ADD_FAILURE() << "no " << name << " in " << library;
  return reinterpret_cast<Function*>(symbol);
}
