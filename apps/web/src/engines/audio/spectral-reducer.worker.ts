/// <reference lib="webworker" />
// Runs the spectral noise reducer off the page's main thread, through the FFT module when it loads.
import { getSharedFFT, loadFftModule } from './fft';
import { reduceNoiseInSamples } from './spectral-noise-reducer';
import type { SpectralJob, SpectralJobResult } from './spectral-stage';

self.onmessage = async (event: MessageEvent<SpectralJob>) => {
  const { id, channels, magnitudes, standardDeviations, config, fftSize } = event.data;
  try {
    await loadFftModule();
    const fft = getSharedFFT(fftSize);
    await fft.ensureWasm();
    const out = channels.map((samples) => reduceNoiseInSamples(samples, { magnitudes, standardDeviations }, config, fft, fftSize, fftSize / 4));
    const result: SpectralJobResult = { id, channels: out };
    self.postMessage(result, out.map((c) => c.buffer));
  } catch (error) {
    const result: SpectralJobResult = { id, error: error instanceof Error ? error.message : String(error) };
    self.postMessage(result);
  }
};
