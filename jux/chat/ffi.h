#pragma once
// The exported chat interface: one harness session on a worker thread of its own. Kept for the
// Chat panel's native REPL (ui/chat/native_session.cpp), which loads this library at run time and
// resolves these three by name (dlsym), so no caller in the program names them.
extern "C" {
typedef void (*JuxChatCallback)(void* user, const char* event);
void* jux_chat_start(const char* config, JuxChatCallback callback, void* user);
int jux_chat_send(void* handle, const char* frame);
void jux_chat_stop(void* handle);
}
