// placeholder so the library has a source until the helpers land
int KestrinCommonAnchor() { return 1; }
