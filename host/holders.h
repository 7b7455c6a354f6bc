// Owners for the platform's references that the host keeps: one Apple
// Event descriptor, one Menu Manager menu, one event. Each holder owns
// exactly one and gives it back when it goes, so a failure on any path
// leaks nothing. Move-only.
#pragma once

#include <utility>

#include <Carbon/Carbon.h>

namespace vantlow::host {

// One Apple Event descriptor, a null descriptor until filled, disposed when
// the holder goes.
class AEDescHolder {
public:
  AEDescHolder() noexcept { AEInitializeDesc(&desc_); }
  ~AEDescHolder() { AEDisposeDesc(&desc_); }
  AEDescHolder(AEDescHolder &&other) noexcept : desc_(other.desc_) {
    AEInitializeDesc(&other.desc_);
  }
  AEDescHolder &operator=(AEDescHolder &&other) noexcept {
    if (this != &other) {
      AEDisposeDesc(&desc_);
      desc_ = other.desc_;
      AEInitializeDesc(&other.desc_);
    }
    return *this;
  }
  AEDescHolder(const AEDescHolder &) = delete;
  AEDescHolder &operator=(const AEDescHolder &) = delete;

  // Lent; an out descriptor for the functions that fill one (dispose what
  // the holder has first with reset()).
  AEDesc *get() noexcept { return &desc_; }
  const AEDesc *get() const noexcept { return &desc_; }
  void reset() noexcept { AEDisposeDesc(&desc_); }

private:
  AEDesc desc_;
};

// One reference to a Menu Manager menu, released when the holder goes.
class MenuHolder {
public:
  MenuHolder() noexcept = default;
  // Takes over one reference the caller holds (null allowed).
  explicit MenuHolder(MenuRef menu) noexcept : menu_(menu) {}
  ~MenuHolder() { reset(); }
  MenuHolder(MenuHolder &&other) noexcept : menu_(std::exchange(other.menu_, nullptr)) {}
  MenuHolder &operator=(MenuHolder &&other) noexcept {
    if (this != &other) {
      reset();
      menu_ = std::exchange(other.menu_, nullptr);
    }
    return *this;
  }
  MenuHolder(const MenuHolder &) = delete;
  MenuHolder &operator=(const MenuHolder &) = delete;

  MenuRef get() const noexcept { return menu_; }
  void reset(MenuRef menu = nullptr) noexcept {
    if (menu_) ReleaseMenu(menu_);
    menu_ = menu;
  }

private:
  MenuRef menu_ = nullptr;
};

// One reference to an event, released when the holder goes.
class EventHolder {
public:
  EventHolder() noexcept = default;
  explicit EventHolder(EventRef event) noexcept : event_(event) {}
  ~EventHolder() { ReleaseEvent(event_); }
  EventHolder(EventHolder &&other) noexcept : event_(std::exchange(other.event_, nullptr)) {}
  EventHolder &operator=(EventHolder &&other) noexcept {
    if (this != &other) {
      ReleaseEvent(event_);
      event_ = std::exchange(other.event_, nullptr);
    }
    return *this;
  }
  EventHolder(const EventHolder &) = delete;
  EventHolder &operator=(const EventHolder &) = delete;

  EventRef get() const noexcept { return event_; }

private:
  EventRef event_ = nullptr;
};

} // namespace vantlow::host
