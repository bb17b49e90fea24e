#pragma once
// The entry points of the framework library that the port binds by name when
// it loads the file. One list serves both sides, so they cannot drift apart.
// Returned objects come with the reference the caller takes over.

#include "sdk/cef/cef_app.h"
#include "sdk/cef/cef_task.h"

#define CEF_PORT_ENTRIES(X)                                                                   \
  X(int, cef_port_execute_process, (int argc, char** argv, CefApp* app))                      \
  X(bool, cef_port_register_extension,                                                        \
    (const CefString* name, const CefString* code, CefV8Handler* handler))                    \
  X(CefV8Context*, cef_port_current_context, ())                                              \
  X(CefV8Value*, cef_port_create_undefined, ())                                               \
  X(CefV8Value*, cef_port_create_null, ())                                                    \
  X(CefV8Value*, cef_port_create_bool, (bool value))                                          \
  X(CefV8Value*, cef_port_create_int, (int32_t value))                                        \
  X(CefV8Value*, cef_port_create_double, (double value))                                      \
  X(CefV8Value*, cef_port_create_string, (const CefString* value))                            \
  X(CefV8Value*, cef_port_create_array, (int length))                                         \
  X(CefListValue*, cef_port_create_list, ())                                                  \
  X(CefDictionaryValue*, cef_port_create_dictionary, ())                                      \
  X(CefProcessMessage*, cef_port_create_process_message, (const CefString* name))             \
  X(bool, cef_port_currently_on, (int thread))                                                \
  X(bool, cef_port_post_task, (int thread, CefTask* task, int64_t delay_ms))
