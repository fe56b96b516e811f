// The resource table of a test After Effects plug-in, built at compile time
// into the ".zevrsrc" section of its shared object: one PiPL of kind 'eFKT'
// with its name, category, export and the interface versions.
#pragma once
#include "ps_filter_resources.h"

constexpr PsResourceTable AeBuildResources(const char* name, const char* category, const char* exportName) {
  PsResourceTable t;
  t.Text("ZRSC");
  t.U32(1);
  const uint32_t entries = t.n;
  for (uint32_t i = 0; i < 24; ++i) t.U8(0);
  const uint32_t dataAt = t.n;
  t.U32(0);
  const uint32_t countAt = t.n;
  t.U32(0);
  PsPropertyWriter w{&t};
  w.Begin("kind");
  t.Text("eFKT");
  w.End();
  w.Begin("name");
  t.U8(uint8_t(PsLen(name)));
  t.Text(name);
  w.End();
  w.Begin("catg");
  t.U8(uint8_t(PsLen(category)));
  t.Text(category);
  w.End();
  w.Begin("wx86");
  t.Text(exportName);
  t.U8(0);
  w.End();
  w.Begin("ePVR");  // interface 2.0
  t.U8(2);
  t.U8(0);
  t.U8(0);
  t.U8(0);
  w.End();
  w.Begin("eSVR");  // suites 11.0
  t.U8(11);
  t.U8(0);
  t.U8(0);
  t.U8(0);
  w.End();
  t.At32(countAt, 6);
  PsResourceEntry(t, entries, 0, "PiPL", 1, dataAt, 0, dataAt, t.n - dataAt);
  return t;
}
