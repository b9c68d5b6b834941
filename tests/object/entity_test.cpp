// Reference-counted objects and handles.
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "object.hpp"
#include "object/handle.hpp"
#include "textora/errors.hpp"

namespace {

// Counts its destructions so that tests can see an object die exactly once.
class probe : public object::entity {
public:
  explicit probe(int* destroyed = nullptr) : destroyed_(destroyed) {}
  ~probe() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  const char* full_name() const noexcept override { return "TESTS.PROBE"; }

private:
  int* destroyed_;
};

// A destroy hook that fails.
class failing : public object::entity {
public:
  // Destructors are noexcept by default, so without noexcept(false) the throw would end the
  // program in std::terminate. The check on uncaught exceptions keeps the hook quiet during
  // unwinding, where a second exception leaving a destructor would also terminate.
  ~failing() noexcept(false) override {
    if (std::uncaught_exceptions() == 0) throw errors::data_error("close failed");
  }
  const char* full_name() const noexcept override { return "TESTS.FAILING"; }
};

// Holds a handle to another object, so the other object lives through this one.
class holder_object : public object::entity {
public:
  explicit holder_object(int* destroyed) : destroyed_(destroyed) {}
  // Members are destroyed after this body has run, so the count rises before inner gives back its
  // share. Unlike probe, this class needs a non-null counter.
  ~holder_object() override { ++*destroyed_; }
  object::handle::handle<probe> inner;

private:
  int* destroyed_;
};

using probe_handles = object::handle::handle<probe>;

// Gives the text of the program_error that the action raises, or a marker when it ends normally.
// Another exception type passes through and fails the calling test, so a match confirms the type
// as well as the message.
template <class F>
std::string program_error_text(F&& action) {
  try {
    action();
  } catch (const errors::program_error& failure) {
    return failure.what();
  }
  return "(no program error)";
}

TEST(Entity, ReleaseOfNullDoesNothing) {
  object::entity_ptr ptr = nullptr;
  EXPECT_NO_THROW(object::release(ptr));
  EXPECT_EQ(ptr, nullptr);
}

TEST(Entity, LastReleaseDestroysAndNullsThePointer) {
  int destroyed = 0;
  probe* ptr = new probe(&destroyed);
  // Two shares show both outcomes: the first release goes from 2 to 1 and leaves the pointer
  // alone, the second reaches 0, deletes the probe and nulls the pointer.
  ptr->increment_count();
  ptr->increment_count();
  object::release(ptr);
  ASSERT_NE(ptr, nullptr);
  EXPECT_EQ(ptr->use_count(), 1);
  EXPECT_EQ(destroyed, 0);
  object::release(ptr);
  EXPECT_EQ(ptr, nullptr);
  EXPECT_EQ(destroyed, 1);
}

TEST(Entity, ZeroCountAndStillInUseNameTheDynamicClass) {
  auto* base = new object::entity;
  object::entity_ptr base_ptr = base;
  // A new object starts without shares, so there is nothing to give back. The release raises
  // without deleting the object or nulling the pointer, which is why the test must delete it
  // itself.
  EXPECT_EQ(program_error_text([&] { object::release(base_ptr); }), "OBJECT.ENTITY has zero count");
  EXPECT_EQ(base_ptr, base);  // nothing freed
  EXPECT_EQ(base->use_count(), 0);
  delete base;

  int destroyed = 0;
  probe* derived = new probe(&destroyed);
  object::entity_ptr derived_ptr = derived;
  EXPECT_EQ(program_error_text([&] { object::release(derived_ptr); }),
            "TESTS.PROBE has zero count");
  EXPECT_EQ(destroyed, 0);
  delete derived;
  EXPECT_EQ(destroyed, 1);

  auto* in_use = new object::entity;
  in_use->increment_count();
  EXPECT_EQ(program_error_text([&] { delete in_use; }), "OBJECT.ENTITY is still in use");

  // When the base destructor runs, the probe part is already gone and a virtual call to full_name
  // would give the entity's own name. The text expected here therefore depends on the class name
  // noted when the first share was taken.
  auto* derived_in_use = new probe;
  derived_in_use->increment_count();
  EXPECT_EQ(program_error_text([&] { delete derived_in_use; }), "TESTS.PROBE is still in use");
}

TEST(Entity, StillInUseIsNotRaisedWhileUnwinding) {
  // The stack object dies with one share while data_error is already unwinding. Raising the in-use
  // error at that point would terminate the program, so the first exception must come through
  // alone.
  EXPECT_THROW(
      {
        object::entity on_stack;
        on_stack.increment_count();
        throw errors::data_error("first failure");
      },
      errors::data_error);
}

TEST(Entity, FailingDestroyHookStillFreesAndReportsAProgramError) {
  failing* ptr = new failing;
  ptr->increment_count();
  // The hook throws a data_error, so release has to turn it into a program_error with the same
  // message.
  EXPECT_EQ(program_error_text([&] { object::release(ptr); }), "close failed");
  EXPECT_EQ(ptr, nullptr);  // ASan reports a leak if the storage was kept
}

TEST(Entity, IdentityAndOrder) {
  object::entity a, b;
  probe c;
  const object::entity* all[] = {&a, &b, &c};
  for (const auto* x : all) {
    for (bool flag : {false, true}) {
      EXPECT_TRUE(object::equal(*x, *x, flag));
      EXPECT_FALSE(object::less(*x, *x, flag));
    }
    for (const auto* y : all) {
      if (x == y) continue;
      EXPECT_FALSE(object::equal(*x, *y));
      EXPECT_FALSE(object::equal(*x, *y, true));
      EXPECT_NE(object::less(*x, *y), object::less(*y, *x));
      EXPECT_EQ(object::less(*x, *y), object::less(*x, *y));
      // Integers are compared because the built-in < on pointers to unrelated objects has no
      // specified result.
      EXPECT_EQ(object::less(*x, *y),
                reinterpret_cast<std::uintptr_t>(x) < reinterpret_cast<std::uintptr_t>(y));
    }
  }
}

TEST(Entity, CountsBalanceAcrossThreads) {
  auto* shared = new probe;
  shared->increment_count();  // the test's own share keeps it alive
  constexpr int threads = 8;
  constexpr int rounds = 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([shared, t] {
      probe_handles mine = probe_handles::ref(shared);
      for (int i = 0; i < rounds; ++i) {
        probe_handles copy = mine;
        // Adding t staggers the raw pairs: thread 0 makes them in rounds 0, 3, 6 and thread 1 in
        // rounds 2, 5, 8. The count cannot reach 0 here, since mine still holds a share.
        if ((i + t) % 3 == 0) {
          shared->increment_count();
          shared->decrement_count();
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(shared->use_count(), 1);
  probe* ptr = shared;
  object::release(ptr);
  EXPECT_EQ(ptr, nullptr);
}

TEST(Entity, LastHandleInAnyThreadDestroysExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> destroyed = 0;
    struct counted : object::entity {
      explicit counted(std::atomic<int>* d) : d_(d) {}
      ~counted() override { ++*d_; }
      std::atomic<int>* d_;
    };
    auto first = object::handle::ref(new counted(&destroyed));
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
      // The capture copies first in this thread while it is still valid, so each worker owns a
      // share before it starts. After that any of the five owners, this thread included, may turn
      // out to be the last.
      workers.emplace_back([copy = first]() mutable {
        for (int i = 0; i < 100; ++i) {
          auto again = copy;
        }
        copy.invalidate();
      });
    }
    first.invalidate();
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(destroyed.load(), 1);
  }
}

// --- handles ---

TEST(Handle, DefaultAndNullHandleAreInvalidAndEqual) {
  probe_handles h;
  EXPECT_FALSE(h.is_valid());
  EXPECT_EQ(h.ptr(), nullptr);
  EXPECT_FALSE(object::handle::is_valid(probe_handles::null_handle));
  EXPECT_TRUE(h == probe_handles::null_handle);
  EXPECT_TRUE(h == nullptr);
  EXPECT_TRUE(nullptr == h);
}

TEST(Handle, RefCopyAndDestroyShareExactly) {
  EXPECT_FALSE(probe_handles::ref(nullptr).is_valid());
  int destroyed = 0;
  auto* p = new probe(&destroyed);
  {
    probe_handles a = object::handle::ref(p);
    EXPECT_EQ(p->use_count(), 1);
    {
      probe_handles b = a;
      EXPECT_EQ(p->use_count(), 2);
      // The move hands b's share over, so the count stays at 2. At the end of the block only moved
      // has a share to give back, which leaves 1.
      probe_handles moved = std::move(b);
      EXPECT_EQ(p->use_count(), 2);
      EXPECT_FALSE(b.is_valid());  // NOLINT: moved-from state is specified
    }
    EXPECT_EQ(p->use_count(), 1);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(Handle, AdoptTakesSharesOfAnObjectNotYetPublished) {
  EXPECT_FALSE(probe_handles::adopt(nullptr).is_valid());
  int destroyed = 0;
  auto* p = new probe(&destroyed);
  {
    probe_handles first = object::handle::adopt(p);
    EXPECT_EQ(p->use_count(), 1);
    // The creator may take further shares the same way before it publishes the object.
    probe_handles second = probe_handles::adopt(p);
    EXPECT_EQ(p->use_count(), 2);
    probe_handles copy = first;  // published shares are taken as ever
    EXPECT_EQ(p->use_count(), 3);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);  // the last share given back destroys it, once

  // The first adopted share notes the class name, as the first ref does.
  auto* kept = new probe;
  kept->adopt_count();
  EXPECT_EQ(program_error_text([&] { delete kept; }), "TESTS.PROBE is still in use");
}

TEST(Handle, SetAndInvalidate) {
  int destroyed = 0;
  auto* p = new probe(&destroyed);
  probe_handles h = object::handle::ref(p);
  // Setting a handle to its own object must not drop the only share before taking the new one, or
  // the probe would die here.
  h.set(h.ptr());
  EXPECT_EQ(p->use_count(), 1);
  object::handle::set(h, nullptr);
  EXPECT_FALSE(h.is_valid());
  EXPECT_EQ(destroyed, 1);
  h.invalidate();  // an invalid handle is left alone
  EXPECT_EQ(destroyed, 1);
}

TEST(Handle, SetToAnObjectKeptAliveOnlyByTheOldOne) {
  int destroyed_a = 0, destroyed_b = 0;
  auto* a = new holder_object(&destroyed_a);
  auto* b = new probe(&destroyed_b);
  a->inner = object::handle::ref(b);
  object::handle::handle<holder_object> ha = object::handle::ref(a);
  // A handle to b that lives inside a: assigning from it must take the share of b first.
  probe_handles hb;
  hb = a->inner;
  EXPECT_EQ(b->use_count(), 2);
  hb.invalidate();
  object::handle::handle<object::entity> any = object::handle::ref<object::entity>(a);
  ha.invalidate();
  // The order inside set matters: any holds the only share of a, and a->inner the only share of b.
  // Taking b first raises its count to 2, and the death of a lowers it to 1. Giving a back first
  // would destroy b before it could be taken.
  any.set(b);  // the last share of a goes, b was kept only by a
  EXPECT_EQ(destroyed_a, 1);
  EXPECT_EQ(destroyed_b, 0);
  EXPECT_EQ(b->use_count(), 1);
  any.invalidate();
  EXPECT_EQ(destroyed_b, 1);
}

TEST(Handle, AssignmentFromInsideTheOldObject) {
  int destroyed_a = 0, destroyed_b = 0;
  auto* a = new holder_object(&destroyed_a);
  a->inner = object::handle::ref(new probe(&destroyed_b));
  object::handle::handle<holder_object> ha = object::handle::ref(a);
  probe_handles target = object::handle::ref(new probe(&destroyed_b));
  // Both probes report to destroyed_b. The old one has no other owner and dies, while the inner
  // one rises to 2 shares and falls back to 1 when a goes.
  target = a->inner;
  EXPECT_EQ(destroyed_b, 1);  // target's old object
  ha.invalidate();            // a goes, its inner object survives in target
  EXPECT_EQ(destroyed_a, 1);
  ASSERT_TRUE(target.is_valid());
  EXPECT_EQ(target->use_count(), 1);
  probe_handles& same = target;
  target = same;  // self-assignment changes nothing
  EXPECT_EQ(target->use_count(), 1);
  target = probe_handles::null_handle;
  EXPECT_EQ(destroyed_b, 2);
}

TEST(Handle, EqualityAndOrder) {
  auto x = object::handle::ref(new probe);
  auto y = object::handle::ref(new probe);
  probe_handles x2 = x;
  probe_handles invalid;

  EXPECT_TRUE(invalid == probe_handles{});
  EXPECT_FALSE(invalid == x);
  EXPECT_FALSE(x == invalid);
  EXPECT_TRUE(x == x2);
  EXPECT_FALSE(x == y);
  EXPECT_FALSE(x == nullptr);
  EXPECT_TRUE(x == x.ptr());
  EXPECT_TRUE(y.ptr() == y);
  EXPECT_FALSE(x == y.ptr());

  EXPECT_NE(x < y, y < x);
  EXPECT_FALSE(x < x2);
  EXPECT_TRUE(x <= x2);
  EXPECT_TRUE(x >= x2);
  EXPECT_FALSE(x > x2);
  EXPECT_EQ(x > y, y < x);
  EXPECT_EQ(x <= y, x < y);

  // Ordering needs two valid handles and raises if either is invalid, even for invalid >= invalid,
  // whereas equality accepts them.
  EXPECT_THROW((void)(x < invalid), errors::constraint_error);
  EXPECT_THROW((void)(invalid <= x), errors::constraint_error);
  EXPECT_THROW((void)(invalid >= invalid), errors::constraint_error);
  EXPECT_THROW((void)(x > invalid), errors::constraint_error);
  EXPECT_EQ(x->use_count(), 2);
}

TEST(Handle, FailingDestroyHookThroughInvalidate) {
  auto h = object::handle::ref(new failing);
  // The handle must drop its pointer although the hook throws, or its own destructor would later
  // release a freed object.
  EXPECT_EQ(program_error_text([&] { h.invalidate(); }), "close failed");
  EXPECT_FALSE(h.is_valid());
}

TEST(Handle, ReleasingARawShareTwiceIsTheZeroCountError) {
  auto* p = new probe;
  probe_handles h = object::handle::ref(p);
  object::entity_ptr raw = p;
  // Unlike release, decrement_count reaches 0 without destroying, so p still exists for both
  // failing calls and for the delete at the end.
  p->decrement_count();  // a raw share given back outside the handle
  EXPECT_EQ(program_error_text([&] { object::release(raw); }), "TESTS.PROBE has zero count");
  EXPECT_EQ(program_error_text([&] { h.invalidate(); }), "TESTS.PROBE has zero count");
  delete p;
}

}  // namespace
