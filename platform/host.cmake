# terminal view, key decoder, transcript view, host clock, signals
