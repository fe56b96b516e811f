// A blank 32x32 document made current, for the plug-in host tests that load
// effect operators from their records outside a render.
#pragma once
#include "document.h"
#include "effect_operator.h"
#include "engine.h"
#include "object_node.h"
#include "project_file.h"

class RecordDocument {
 public:
  // False when the document cannot be made.
  bool Open() {
    DocumentCreateParams p{};
    p.width = 32;
    p.height = 32;
    p.frameCount = 30;
    p.frameRate = 30;
    p.name = "Records";
    doc_ = Document_CreateBlank(&p);
    if (!doc_) return false;
    Document_MakeCurrent(doc_);
    saved_ = g_ProjectRead;
    return true;
  }
  void Close() {
    g_ProjectRead = saved_;
    g_Engine.current = nullptr;
    Document_Close(doc_);
    doc_ = nullptr;
  }
  Document* doc() const { return doc_; }

  // An object of the document whose operator is an effect not yet loaded.
  EffectOperator* AddEffectObject(ObjectNode** node) {
    ObjectNode* n = ObjectNode_New("Fx", 0);
    n->rootChannel.parent = &doc_->rootChannel;
    AddTail(&doc_->rootChannel.children, &n->rootChannel.node);
    AddTail(&doc_->objects, &n->node);
    auto* op = static_cast<EffectOperator*>(Operator_New(OPERATOR_EFFECT, n, 1));
    n->op = op;
    *node = n;
    return op;
  }

 private:
  Document* doc_ = nullptr;
  ProjectReadState saved_;
};
