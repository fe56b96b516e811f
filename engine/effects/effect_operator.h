// The effect operator (operator kind 6): one effect of a shape's effect
// stack, or the operator of a whole-frame effect object. It names its
// plug-in by category and name, owns the adapter that drives it, applies it
// to the document's frame with the edit-channel and field rules, and stores
// itself in project files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "effect_adapter.h"
#include "object_node.h"
#include "operator.h"

class EffectOperator : public Operator {
 public:
  EffectOperator(ObjectNode* node);
  void Destroy(int flags) override;
  int Apply(int32_t budgetMs) override;
  int CopyFrom(Operator* source, int withPanel) override;
  int Edit() override;
  int Save(ZevFileInfo* file) override;
  int Load(ZevFileInfo* file) override;
  ~EffectOperator() override;

  int Instantiate(EffectEntry* entry, int quiet);

  EffectAdapter* adapter = nullptr;
  EffectStackNode* stackNode = nullptr;
  int32_t editChannel = 1;
  int32_t isNew = 1;
};

Operator* EffectOperator_Create(ObjectNode* node, int32_t arg);
int32_t EffectOperator_LinkId(const Operator* op);
void EffectOperator_SetLinkId(Operator* op, int32_t linkId);
// The next effect operator of the current document after previous (null to
// start); *cursor is the object it belongs to (null to start, null at the end).
EffectOperator* EffectOperator_Next(EffectOperator* previous, ObjectNode** cursor);
// The G-buffer channels the document's active effects and G-buffer
// selections need at a time.
uint32_t Document_GBufferNeeds(Document* doc, double time);
// The stack node holding the operator in its object's shape, or null.
EffectStackNode* EffectOperator_StackNode(const EffectOperator* op);
// The effects ("category/name") that effect objects read from projects
// named and the registry did not hold, each once, in the order met since
// the last call, which empties the list. The project reader leaves such
// objects out; a host tells its user which effects are missing.
std::vector<std::string> EffectOperator_TakeMissing();
// An effect the registry holds whose plug-in could not be set up for a
// project's object: it does not load (a missing export, a file that is no
// library) or refused to start. The reader leaves such objects out, as it
// does those of missing effects.
struct UnusableEffect {
  std::string effect;  // "category/name"
  std::string file;    // the plug-in's file; "" for a built-in module
  std::string why;
};
// The effects that could not be set up since the last call, each once, in
// the order met; the call empties the list.
std::vector<UnusableEffect> EffectOperator_TakeUnusable();
// Notes that the adapter's plug-in failed while rendering a frame (why:
// what failed; null for its render call). The frame goes on without what
// the plug-in did not do; a host tells its user. Any thread may note.
void EffectOperator_NoteRunFailure(const EffectAdapter* adapter, const char* why);
// The effects noted since the last call, each once with its first reason,
// in the order met; the call empties the list.
std::vector<UnusableEffect> EffectOperator_TakeRunFailures();

// Enabling, disabling and removing an effect (a stack entry, or a
// whole-frame effect object), with their undo steps.
void Effect_SetEnabled(EffectAdapter* adapter, int on);
void Effect_Remove(EffectAdapter* adapter);
// The channel hooks' effect switch: shows or hides the stack entry whose
// effect owns the group.
void EffectStack_SetEnabledByGroup(Channel* group, void* object, int visible);
