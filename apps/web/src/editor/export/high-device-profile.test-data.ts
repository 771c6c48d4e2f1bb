import type { DeviceProfile } from '@/engines/export/device-profile';

/** A "high" machine with hardware H.264, as the export speed table knows it (for the export tests). */
export const HIGH_DEVICE_PROFILE: DeviceProfile = {
  cpu: { cores: 8, tier: 'high' },
  memory: { gb: 8, tier: 'high' },
  gpu: { vendor: '', renderer: 'Unknown', tier: 'high', hasHardwareEncoding: true },
  encoding: { h264: { hardware: true, supported: true }, h265: { hardware: false, supported: false }, vp9: { hardware: false, supported: false }, av1: { hardware: false, supported: false } },
  platform: { os: 'Linux', browser: 'Chrome', isMobile: false },
  overallTier: 'high',
};
