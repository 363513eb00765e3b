// The qev package: the library (qev.mjs) and the player that plays into an
// AudioContext (qev-player.mjs); types in qev.d.ts.
export * from './qev.mjs';
export * from './qev-player.mjs';
