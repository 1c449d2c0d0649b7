#include "orvane/audio/error.hpp"

namespace orvane::audio {

std::string audio_error_text(AudioError error, const std::string& detail) {
  switch (error) {
    case AudioError::NoBackendsAvailable: return "No audio backends available";
    case AudioError::NoBackendInitialized: return "No audio backend could be initialized";
    case AudioError::NoActiveBackend: return "No active backend";
    case AudioError::NoFallbackBackend: return "No fallback backend";
    case AudioError::BeepTaskPanicked: return "Beep task panicked: " + detail;
    case AudioError::OstrunRuntimeCreation: return "Ostrun runtime creation failed: " + detail;
    case AudioError::AudioManagerInitFailed: return "AudioManager init failed: " + detail;
    case AudioError::NoAudioTrack: return "No audio track found";
    case AudioError::NoAudioDevices: return "No audio devices found in /dev/snd/";
    case AudioError::SocketBackendUnavailable: return "Socket audio backend is not available on this platform";
    case AudioError::SocketBackendNotInitialized: return "Socket audio backend not initialized: no connection";
    case AudioError::SocketConnectionFailed: return "Socket audio backend connection failed: " + detail;
    case AudioError::DirectDeviceUnavailable: return "Direct audio device not available: " + detail;
    case AudioError::SocketTaskFailed: return "Socket audio task failed: " + detail;
  }
  return {};
}

}  // namespace orvane::audio
