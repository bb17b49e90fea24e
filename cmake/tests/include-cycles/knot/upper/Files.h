/*
 * Declares the folder helper without including the logger its source needs.
 */
#pragma once
void makeFolder(const char* path);
