// The page's worklet (worklet.mjs, as the player page runs it) in an
// OfflineAudioContext: the song rendered as fast as the audio thread goes,
// 128 frames a render quantum. The wall time of the whole render over the
// audio's own length is the share of the real-time budget the quanta use.
import { compileQev } from './qev.mjs';

const modulePromise = compileQev(new URL('qev.wasm', import.meta.url).href);

window.qevBudget = async (songUrl, seconds, rate) => {
  const module = await modulePromise;
  const bytes = await (await fetch(songUrl)).arrayBuffer();
  const context = new OfflineAudioContext(2, Math.round(seconds * rate), rate);
  await context.audioWorklet.addModule(new URL('worklet.mjs', import.meta.url).href);
  const node = new AudioWorkletNode(context, 'qev-player', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module },
  });
  const said = (type) => new Promise((resolve, reject) => {
    node.port.addEventListener('message', function on(event) {
      if (event.data.type === 'error') reject(new Error(event.data.message));
      if (event.data.type !== type) return;
      node.port.removeEventListener('message', on);
      resolve(event.data);
    });
    node.port.start();
  });
  await said('ready');
  const loaded = said('loaded');
  node.port.postMessage({ type: 'load', bytes, repeat: true, generation: 1 });
  await loaded;
  node.connect(context.destination);
  const start = performance.now();
  const audio = await context.startRendering();
  const ms = performance.now() - start;
  let peak = 0;
  for (const x of audio.getChannelData(0)) peak = Math.max(peak, Math.abs(x));
  return { ms, seconds, share: ms / 1000 / seconds, peak };
};
window.qevBudgetReady = true;
