/**
 * Props for a panel of controls: a press, a click or a control taking the focus opens a step, so all
 * the control then does (a switch that adds an effect and sets it, a preset that writes several
 * fields, a slider's whole drag, the keystrokes in a box) is one undo step. Leaving the control ends it.
 */
import { useProjectStore } from '@/state/project-store';

const history = () => useProjectStore.getState().actionHistory;

export const CONTROL_STEPS = {
  onBlur: () => history().seal(),
  onPointerDownCapture: () => history().openStep(),
  onFocusCapture: () => history().openStep(),
  onClickCapture: () => history().openStep(),
} as const;
