// The in-game menu's two tables: the provider's (a menu implementation: attach, events, open state,
// drawing) and the host's (what the menu may read and ask of the host). The host fills
// g_menu_host; a provider consumes it.
#pragma once

#include <cstdint>

struct SDL_Window;
struct PsxMenuHost;

struct PsxMenuProvider {
  uint32_t version;  // 2
  const char* name;
  void* context;
  int (*attach)(void* context, SDL_Window* window, void* gl_context, const PsxMenuHost* host);
  int (*event)(void* context, const void* sdl_event);  // 1 consumed
  int (*is_open)(void* context);
  void (*set_open)(void* context, int open);
  void (*draw)(void* context, int width, int height);
  void (*detach)(void* context);
};
