#include "telmar/KAV-wsDB.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "telmar/KAV-wrapper.h"

void wsDB::after_fill() {
  if (trigger_ != -1) object_->execProcedure(trigger_);
  if (function_) function_(object_);
}

void wsDBlabelString::mem2obj(MemoryField& field) {
  Wrapper(object_).labelstring(field.chars_get(key_, default_.c_str()));
}

void wsDBlabelString::obj2mem(MemoryField& field) {
  field.chars_store(key_, object_->getPropertyV("labelString").getString().c_str());
}

int wsDBlabelString::compare(MemoryField& field) {
  return std::strcmp(field.chars_get(key_, default_.c_str()),
                     object_->getPropertyV("labelString").getString().c_str());
}

void wsDBvalue::mem2obj(MemoryField& field) {
  object_->setPropertyV("value", field.int32_get(key_, default_));
}

void wsDBvalue::obj2mem(MemoryField& field) {
  field.int32_store(key_, object_->getPropertyV("value").getInt());
}

// The difference is taken wide and saturated, so that its sign survives any pair of values.
int wsDBvalue::compare(MemoryField& field) {
  long long d = static_cast<long long>(field.int32_get(key_, default_)) -
                object_->getPropertyV("value").getLong();
  return static_cast<int>(std::clamp<long long>(d, INT_MIN, INT_MAX));
}

wsDBChain::~wsDBChain() {
  for (wsDB* db : list_) delete db;
}

wsDB*& wsDBChain::add() { return list_.emplace_back(nullptr); }

void wsDBChain::Mem2Obj(MemoryField& field) {
  for (wsDB* db : list_) {
    if (!db) continue;
    db->mem2obj(field);
    db->after_fill();
  }
}

void wsDBChain::Obj2Mem(MemoryField& field) {
  for (wsDB* db : list_)
    if (db) db->obj2mem(field);
}

int wsDBChain::Compare(MemoryField& field) {
  for (wsDB* db : list_) {
    if (!db) continue;
    if (int d = db->compare(field)) return d;
  }
  return 0;
}
