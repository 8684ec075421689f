#include "launcher/launcher_cards.h"

#include "launcher/launcher_model.h"

void lm_inspect_memcard(LauncherModel* m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  m->memcard_used_mask[slot] = 0;
  m->memcard_inspected[slot] = 0;
  m->memcard_formatted[slot] = 0;
  const char* path = slot == 0 ? m->settings.Memcard1Path : m->settings.Memcard2Path;
  if (!m->game.inspect_memcard || !path[0]) return;
  KeshLauncherCMemcard card{};
  if (!m->game.inspect_memcard(path, &card)) return;
  uint16_t mask = 0;
  for (int i = 0; i < 15; ++i)
    if (card.block_used[i]) mask = static_cast<uint16_t>(mask | (1u << i));
  m->memcard_used_mask[slot] = mask;
  m->memcard_inspected[slot] = 1;
  m->memcard_formatted[slot] = card.formatted ? 1 : 0;
}
