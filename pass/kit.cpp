// The kits: a batch's own stores, and the process's, which one road alone
// at a time holds. The process's stores are never destroyed: their threads
// park until the process ends, and every buffer in them was cleared by the
// pass that filled it.
#include "pass/kit.h"

#include <unistd.h>

#include <atomic>

namespace pass {

struct KitStores {
  compress::CompressPipeline::Slots compressing;
  compress::ExpandPipeline::Slots expanding;
  compress::ExpandPipeline::Slots checking;
  streams::RingBuffers reading;
  streams::RingBuffers writing;
  streams::RingBuffers feeding;
  // Last, so that it ends first: every job has been joined by then, and its
  // threads end before the stores go.
  plat::Crew crew;
};

namespace {

// The process's kit, held by one road alone at a time. A child forked from
// a process whose kit has parked threads has none of those threads: its
// first road alone makes stores of its own process (leaving the parent's,
// whose threads it cannot join).
struct ProcessKit {
  std::atomic<bool> held{false};
  pid_t owner = 0;              // the process whose threads the stores' crew has
  KitStores* stores = nullptr;  // made by the first road alone of `owner`
};

ProcessKit& process_kit() {
  static ProcessKit* kit = new ProcessKit;  // never destroyed: see above
  return *kit;
}

// The process's stores, now held by the caller; none while another road
// holds them.
KitStores* take_process_stores() {
  ProcessKit& kit = process_kit();
  if (kit.held.exchange(true)) return nullptr;
  if (kit.stores == nullptr || kit.owner != ::getpid()) {
    kit.stores = new KitStores;
    kit.owner = ::getpid();
  }
  return kit.stores;
}

std::unique_ptr<KitStores> own_stores(bool parked) {
  if (!parked) {
    if (take_process_stores() != nullptr) return nullptr;
  }
  return std::make_unique<KitStores>();
}

}  // namespace

Kit::Kit(bool parked, Table table)
    : own_(own_stores(parked)), stores_(own_ ? *own_ : *process_kit().stores), compressing(stores_.compressing),
      expanding(stores_.expanding), checking(stores_.checking), reading(stores_.reading), writing(stores_.writing),
      feeding(stores_.feeding) {
  if (table == Table::own) own_table_.emplace();
}

Kit::~Kit() {
  if (!own_) process_kit().held.store(false);
}

plat::Crew* Kit::crew() { return &stores_.crew; }

const plat::Crew& Kit::parked_threads() const { return stores_.crew; }

}  // namespace pass
