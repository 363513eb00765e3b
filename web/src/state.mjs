// The player's states and what moves it between them: one machine, owned by
// the audio worklet that plays, and read by the page, which shows only the
// state the worklet reports and asks it only what that state allows.
//
//   idle     no song yet
//   loading  a song's bytes are being read; what played before plays on
//   playing  the song sounds
//   paused   the song holds where it stands (stop is a pause at the top)
//   ended    the song is over
//   failed   the player cannot play (it could not start, or a render broke)
//
// A load that fails goes back to the state it came from, so a file that is
// not a song leaves the song that played, and what shows it, as they were.

export const STATES = Object.freeze(['idle', 'loading', 'playing', 'paused', 'ended', 'failed']);

// state -> action -> next state; BACK is the state before the load.
const BACK = Symbol('back');
const NEXT = {
  idle: { load: 'loading', fail: 'failed' },
  loading: { loaded: 'playing', rejected: BACK, fail: 'failed' },
  playing: { load: 'loading', pause: 'paused', stop: 'paused', seek: 'playing', end: 'ended', fail: 'failed' },
  paused: { load: 'loading', play: 'playing', stop: 'paused', seek: 'paused', end: 'ended', fail: 'failed' },
  ended: { load: 'loading', play: 'playing', stop: 'paused', seek: 'playing', end: 'ended', fail: 'failed' },
  failed: { load: 'loading', fail: 'failed' },
};

// Whether action means anything in state (the page offers only those).
export function can(state, action) {
  return NEXT[state] !== undefined && NEXT[state][action] !== undefined;
}

export class PlayerMachine {
  constructor() {
    this.state = 'idle';
    this.before = 'idle';  // where a failed load returns
  }

  // Takes action; returns true when the state changed. An action the state
  // does not allow leaves it and returns false.
  apply(action) {
    const next = NEXT[this.state] && NEXT[this.state][action];
    if (next === undefined) return false;
    const from = this.state;
    if (action === 'load' && from !== 'loading') this.before = from;
    this.state = next === BACK ? this.before : next;
    return this.state !== from;
  }
}
