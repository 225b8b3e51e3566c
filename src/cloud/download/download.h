#pragma once
// Offline download of cloud tracks and playlist items into the persistent cache.
namespace omnel::download {

class Manager {
 public:
  // Starts the worker pool.
  void Start();
};

// Once per process.
Manager* NewManager();

}  // namespace omnel::download
