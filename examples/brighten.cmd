* 3
/ 2
clip
